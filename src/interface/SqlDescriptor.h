// The layout of the statement calls' column descriptor (XSQLDA, version 1) for a fixed number
// of columns, as isc_dsql_prepare, isc_dsql_describe and isc_dsql_fetch read and write it.
#pragma once

#include <cstddef>

#include "interface/ClientInterface.h"

extern "C" {

// One column: its type, scale, subtype and length, where its value and its null indicator go,
// and its names.
struct SqlVariable {
  short SqlType;
  short SqlScale;
  short SqlSubtype;
  short SqlLength;
  char* SqlData;
  short* SqlIndicator;
  short SqlNameLength;
  char SqlName[32];
  short RelationNameLength;
  char RelationName[32];
  short OwnerNameLength;
  char OwnerName[32];
  short AliasNameLength;
  char AliasName[32];
};

}  // extern "C"

// The descriptor's header, then room for `Columns` columns: the library writes into as many as
// SqlN allows.
template <std::size_t Columns>
struct SqlDescriptor {
  short Version;
  char SqlDaId[8];
  ISC_LONG SqlDaBc;
  short SqlN;  // the columns there is room for
  short SqlD;  // the columns the statement has, written by the library
  SqlVariable SqlVar[Columns];

  XSQLDA* Pass() { return reinterpret_cast<XSQLDA*>(this); }
};

inline constexpr short SqlDescriptorVersion1 = 1;
// The column types this program reads; a type's value plus 1 says the column may be null.
inline constexpr short SqlVarying = 448;  // 2 bytes of length, then the text
inline constexpr short SqlText = 452;     // text of the column's fixed length
inline constexpr short SqlLong = 496;     // 32 bits
inline constexpr short SqlShort = 500;    // 16 bits
// isc_dsql_free_statement's option that drops the statement and frees its handle.
inline constexpr unsigned short DsqlDrop = 2;
// What isc_dsql_fetch returns when no row is left.
inline constexpr ISC_STATUS FetchNoMoreRows = 100;
