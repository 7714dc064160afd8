// The client calls made on behalf of the window: attach, start a transaction, read what the
// database says about itself, and turn a failed call's status vector into an exception.
//
// Every routine calls the library through the entry points of ibprocs, which must have been
// resolved by LoadClientLibrary first. None of them catches; a failure raises Exception.
#pragma once

#include <string>

#include "interface/ClientInterface.h"

namespace dbroutines {

// The last line of a status text that was cut short.
inline constexpr const char* StatusTextLeftOutLine =
    "(The client library gave more messages than are shown here; the rest were left out.)";

// Joins the library's messages for `status` with CR LF, leaving out a message equal to the
// one just before it, and raises Exception with that text. Never returns. When the library
// yields no text at all, the message says that it reported a failure without one. After
// 10000 formatting calls, or once the text holds 32 KiB, formatting stops even if the library
// has more, and the text ends with StatusTextLeftOutLine on a line of its own.
[[noreturn]] void RaiseStatusError(const ISC_STATUS* status);

// Attaches to the database `path` as `userName` with `password` and returns the new handle.
// Raises Exception, with nothing sent to the library, when the path or either name is longer
// than 255 bytes (the text never contains the password); raises the library's text through
// RaiseStatusError when it refuses the attachment.
isc_db_handle AttachDatabase(const std::string& path, const std::string& userName,
                             const std::string& password);

// Starts one transaction described by `block` and returns its handle. Raises the library's
// text through RaiseStatusError when it refuses.
isc_tr_handle StartTransaction(TTransactionBlock* block);

// What the information routines raise when the database's answer does not hold the text.
inline constexpr const char* VersionMissingText =
    "The database's answer to the version query holds no version text.";
inline constexpr const char* SiteMissingText =
    "The database's answer to the site query holds no site name.";

// Returns the server's version text for the attachment in DatabaseHandle, up to its first 0
// byte. Raises the library's text through RaiseStatusError when it refuses, and
// VersionMissingText when the answer, read only within its own length and string count,
// holds no version string.
std::string GetDatabaseVersion();

// Returns the name of the site that holds the database attached in DatabaseHandle, up to its
// first 0 byte: the second string of the answer, after the database file name. Raises the
// library's text through RaiseStatusError when it refuses, and SiteMissingText when the
// answer, read only within its own length and string count, holds no site string (the
// engine leaves it out when the file name is long).
std::string GetDatabaseSite();

}  // namespace dbroutines
