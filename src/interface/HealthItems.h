// The information items that tell a database's health: transaction counters, size, settings,
// memory and page traffic, each as the engine numbers it.
#pragma once

namespace health_items {

inline constexpr unsigned char isc_info_reads = 5;         // pages read from disk
inline constexpr unsigned char isc_info_writes = 6;        // pages written to disk
inline constexpr unsigned char isc_info_fetches = 7;       // pages fetched from the cache
inline constexpr unsigned char isc_info_marks = 8;         // pages marked dirty in the cache
inline constexpr unsigned char isc_info_num_buffers = 15;  // page buffers in use
inline constexpr unsigned char isc_info_current_memory = 17;
inline constexpr unsigned char isc_info_max_memory = 18;
inline constexpr unsigned char isc_info_sweep_interval = 31;
inline constexpr unsigned char isc_info_forced_writes = 52;
// One item per attachment, each a length byte and the user name; only the caller's own unless
// the login is an administrator.
inline constexpr unsigned char isc_info_user_names = 53;
inline constexpr unsigned char isc_info_set_page_buffers = 61;  // buffers set in the header
inline constexpr unsigned char isc_info_db_read_only = 63;
inline constexpr unsigned char isc_info_db_class = 102;            // the server's class (its mode)
inline constexpr unsigned char isc_info_oldest_transaction = 104;  // oldest interesting
inline constexpr unsigned char isc_info_oldest_active = 105;
inline constexpr unsigned char isc_info_oldest_snapshot = 106;
inline constexpr unsigned char isc_info_next_transaction = 107;
inline constexpr unsigned char fb_info_pages_used = 124;
inline constexpr unsigned char fb_info_pages_free = 125;
// Flags: fb_info_crypt_encrypted, fb_info_crypt_process.
inline constexpr unsigned char fb_info_crypt_state = 134;
inline constexpr unsigned fb_info_crypt_encrypted = 1;
inline constexpr unsigned fb_info_crypt_process = 2;

// The classes item 102 answers for the engine's own access: Classic, or a shared cache
// (SuperServer, SuperClassic).
inline constexpr int isc_info_db_class_classic_access = 13;
inline constexpr int isc_info_db_class_server_access = 14;

}  // namespace health_items
