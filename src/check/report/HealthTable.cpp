// The health facts' table: which item each comes from, and the gaps and the size worked out
// from them.
#include "check/report/HealthTable.h"

#include <array>

namespace check::monitoring {

namespace {

using Fact = std::optional<std::int64_t>;

// `a` − `b` where both were answered.
Fact Gap(const Fact& a, const Fact& b) {
  // A missing reading gives nothing rather than 0, because a gap of 0 is a real answer. With
  // OldestActive 120 and OldestInteresting 100 the oat_gap row gets 20.
  if (!a || !b) {
    return std::nullopt;
  }
  // The subtraction is signed, so a gap below zero stays negative; DescribeHealthData then leaves
  // out the minimum of 0 for it.
  return *a - *b;
}

// `bit` is a mask, not a position: flags of 3 with a mask of 2 give 1, and flags of 1 with the
// same mask give 0. The result is brought down to 1 or 0 whatever the mask's value, as a Flag row
// promises.
Fact Bit(const Fact& flags, unsigned bit) {
  if (!flags) {
    return std::nullopt;
  }
  // The flags are made unsigned first, so that the mask works on plain bits and not on a signed
  // number.
  return (static_cast<std::uint64_t>(*flags) & bit) != 0 ? 1 : 0;
}

// The file's size: pages used and free (items 124, 125) times the page size (14). Items 21
// and 64 would say it in one number, but make the engine flush its cache first.
Fact SizeBytes(const HealthFacts& f) {
  // All three items are needed: a sum without the free pages would pass for a smaller file, so one
  // missing item leaves the size unknown.
  if (!f.PagesUsed || !f.PagesFree || !f.PageSize) {
    return std::nullopt;
  }
  // With 1000 pages used, 24 free and a page size of 8192 this is 1024 * 8192 = 8388608 bytes. The
  // parentheses matter, as both page counts are to be multiplied.
  return (*f.PagesUsed + *f.PagesFree) * *f.PageSize;
}

// The braces fill SeriesDescription by position, here and in Counter, so a change in the order of
// its members must be followed in both.
constexpr SeriesDescription Gauge(const char* name, const char* unit, const char* help) {
  return {name, SeriesType::Gauge, unit, "", help, nullptr};
}

// The names of the codes check::ShutdownMode and check::BackupState, in their order.
constexpr const char* ShutdownNames[] = {"online", "multi", "single", "full"};
// A name's place is its code, so 1 reads as "stalled"; a name put in the middle would shift those
// after it. The array's length is also the limit HealthStateName checks against. The row's States
// only views the array, which must therefore live as long as the table.
constexpr const char* BackupNames[] = {"normal", "stalled", "merge"};

// The rows built with this are the PageCounter ones, so the series type and the plugin's unit "c"
// agree; a new row should keep the two together. The unit is left empty.
constexpr SeriesDescription Counter(const char* name, const char* help) {
  return {name, SeriesType::Counter, "", "", help, nullptr};
}

// The order here is the order of the text lines, the JSON members and the performance data. The
// size must match the number of rows: one row too many does not compile, but one too few leaves an
// empty row at the end, whose null Key and Value the loops over the table would use. Value is a
// plain function pointer, so a row's lambda can capture nothing and must work from `f` alone.
const std::array<HealthRow, 28> Rows = {{
    {"oldest_interesting", "OIT", HealthUnit::Count,
     Gauge("firebird_transaction_oldest_interesting", "",
           "The oldest interesting transaction's number (item 104)."),
     [](const HealthFacts& f) { return f.OldestInteresting; }},
    {"oldest_active", "OAT", HealthUnit::Count,
     Gauge("firebird_transaction_oldest_active", "",
           "The oldest active transaction's number (item 105)."),
     [](const HealthFacts& f) { return f.OldestActive; }},
    {"oldest_snapshot", "OST", HealthUnit::Count,
     Gauge("firebird_transaction_oldest_snapshot", "",
           "The oldest snapshot's transaction number, below which garbage may be collected "
           "(item 106)."),
     [](const HealthFacts& f) { return f.OldestSnapshot; }},
    {"next_transaction", "Next", HealthUnit::Count,
     Gauge("firebird_transaction_next", "", "The next transaction's number (item 107)."),
     [](const HealthFacts& f) { return f.NextTransaction; }},
    {"oat_gap", "OAT - OIT", HealthUnit::Count,
     Gauge("firebird_transaction_oat_gap", "",
           "The oldest active transaction less the oldest interesting."),
     [](const HealthFacts& f) { return Gap(f.OldestActive, f.OldestInteresting); }},
    {"sweep_gap", "OST - OIT", HealthUnit::Count,
     Gauge("firebird_transaction_sweep_gap", "",
           "The oldest snapshot less the oldest interesting transaction, which automatic sweep "
           "compares with the sweep interval."),
     [](const HealthFacts& f) { return Gap(f.OldestSnapshot, f.OldestInteresting); }},
    {"next_gap", "Next - OAT", HealthUnit::Count,
     Gauge("firebird_transaction_next_gap", "",
           "The next transaction less the oldest active: how far an old transaction holds back "
           "garbage collection."),
     [](const HealthFacts& f) { return Gap(f.NextTransaction, f.OldestActive); }},
    {"size", "Size", HealthUnit::Bytes,
     Gauge("firebird_database_size_bytes", "bytes",
           "The database's pages, used and free, times the page size."),
     SizeBytes},
    {"pages_used", "Pages used", HealthUnit::Count,
     Gauge("firebird_database_pages_used", "", "Pages in use (item 124)."),
     [](const HealthFacts& f) { return f.PagesUsed; }},
    {"pages_free", "Pages free", HealthUnit::Count,
     Gauge("firebird_database_pages_free", "", "Pages allocated and free (item 125)."),
     [](const HealthFacts& f) { return f.PagesFree; }},
    {"page_size", "Page size", HealthUnit::Bytes,
     Gauge("firebird_database_page_size_bytes", "bytes", "The page size (item 14)."),
     [](const HealthFacts& f) { return f.PageSize; }},
    {"forced_writes", "Forced writes", HealthUnit::Flag,
     Gauge("firebird_database_forced_writes", "",
           "Whether the engine writes pages through to disk at once (1) or not (item 52)."),
     [](const HealthFacts& f) { return f.ForcedWrites; }},
    {"sweep_interval", "Sweep interval", HealthUnit::Count,
     Gauge("firebird_database_sweep_interval", "",
           "The gap that starts an automatic sweep; 0 when automatic sweep is off (item 31)."),
     [](const HealthFacts& f) { return f.SweepInterval; }},
    {"read_only", "Read-only", HealthUnit::Flag,
     Gauge("firebird_database_read_only", "", "Whether the database is read-only (item 63)."),
     [](const HealthFacts& f) { return f.ReadOnly; }},
    {"page_buffers", "Page buffers", HealthUnit::Count,
     Gauge("firebird_database_page_buffers", "", "Page buffers in use (item 15)."),
     [](const HealthFacts& f) { return f.PageBuffers; }},
    {"header_page_buffers", "Header buffers", HealthUnit::Count,
     Gauge("firebird_database_header_page_buffers", "",
           "Page buffers set in the database's header; 0 takes the server's default (item 61)."),
     [](const HealthFacts& f) { return f.HeaderPageBuffers; }},
    {"memory", "Memory", HealthUnit::Bytes,
     Gauge("firebird_memory_used_bytes", "bytes",
           "Memory the engine uses for the database now (item 17)."),
     [](const HealthFacts& f) { return f.CurrentMemory; }},
    {"memory_peak", "Memory peak", HealthUnit::Bytes,
     Gauge("firebird_memory_peak_bytes", "bytes",
           "The most memory the engine used for the database (item 18)."),
     [](const HealthFacts& f) { return f.PeakMemory; }},
    {"page_reads", "Page reads", HealthUnit::PageCounter,
     Counter("firebird_page_reads_total", "Pages read from disk (item 5)."),
     [](const HealthFacts& f) { return f.PageReads; }},
    {"page_writes", "Page writes", HealthUnit::PageCounter,
     Counter("firebird_page_writes_total", "Pages written to disk (item 6)."),
     [](const HealthFacts& f) { return f.PageWrites; }},
    {"page_fetches", "Page fetches", HealthUnit::PageCounter,
     Counter("firebird_page_fetches_total", "Pages fetched from the page cache (item 7)."),
     [](const HealthFacts& f) { return f.PageFetches; }},
    {"page_marks", "Page marks", HealthUnit::PageCounter,
     Counter("firebird_page_marks_total", "Pages marked changed in the page cache (item 8)."),
     [](const HealthFacts& f) { return f.PageMarks; }},
    {"server_class", "Server class", HealthUnit::Count,
     Gauge("firebird_server_class", "",
           "The server's class (item 102): 13 Classic, 14 a shared cache (SuperServer or "
           "SuperClassic)."),
     [](const HealthFacts& f) { return f.ServerClass; }},
    {"encrypted", "Encrypted", HealthUnit::Flag,
     Gauge("firebird_database_encrypted", "", "Whether the database file is encrypted (item 134)."),
     [](const HealthFacts& f) { return Bit(f.CryptState, health_items::fb_info_crypt_encrypted); }},
    {"encryption_in_progress", "Encrypting", HealthUnit::Flag,
     Gauge("firebird_database_encryption_in_progress", "",
           "Whether the engine is encrypting or decrypting the file now (item 134)."),
     [](const HealthFacts& f) { return Bit(f.CryptState, health_items::fb_info_crypt_process); }},
    {"attachments", "Attachments", HealthUnit::Count,
     Gauge("firebird_database_attachments", "",
           "Attachments to the database, counted only where the login sees every one "
           "(item 53)."),
     [](const HealthFacts& f) { return f.Attachments; }},
    {"shutdown", "Shutdown", HealthUnit::State,
     Gauge("firebird_database_shutdown_mode", "",
           "The shutdown mode, from the header page or else MON$DATABASE: 0 online, 1 multi, "
           "2 single, 3 full."),
     [](const HealthFacts& f) { return f.ShutdownMode; }, ShutdownNames},
    {"backup", "Backup state", HealthUnit::State,
     Gauge("firebird_database_backup_state", "",
           "The nbackup state, from the header page or else MON$DATABASE: 0 normal, 1 stalled "
           "(locked), 2 merge."),
     [](const HealthFacts& f) { return f.BackupState; }, BackupNames},
}};

}  // namespace

// The span views Rows itself, which lives until the program ends, so callers may keep the rows or
// pointers to them without copying.
std::span<const HealthRow> HealthTable() { return Rows; }

// Rows of other units are turned away first, which lets callers pass any row and take null to mean
// that there is no name. For the backup row 2 gives "merge", while 3 and -1 give null.
const char* HealthStateName(const HealthRow& row, std::int64_t value) {
  if (row.Unit != HealthUnit::State || value < 0 ||
      static_cast<std::size_t>(value) >= row.States.size()) {
    return nullptr;
  }
  // Indexing a span checks nothing, so this line relies on the range test above.
  return row.States[static_cast<std::size_t>(value)];
}

// Goes through the rows in order and compares the whole key by its characters, case included:
// "backup" finds a row, "Backup" and the label "Backup state" do not. The first match wins, so
// keys must be unique or the later row can't be reached by name.
const HealthRow* FindHealthRow(std::string_view key) {
  for (const HealthRow& row : Rows) {
    if (key == row.Key) {
      return &row;
    }
  }
  // HealthValue turns this null into a missing value, so an unknown name reads there like a fact
  // that was not answered.
  return nullptr;
}

}  // namespace check::monitoring
