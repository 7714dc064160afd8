// The fixed connection values of the attach command, which the command-line check and the
// bridge's sample-database program take as their defaults too; no window facility.
#pragma once

namespace Unit1 {

// The database that the attach command opens, and the user it attaches as.
inline constexpr const char* DatabasePath =
    "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";
inline constexpr const char* UserName = "sysdba";

// The environment variable that supplies the password; without it the attach command asks.
inline constexpr const char* DatabasePasswordSetting = "DatabasePassword";

}  // namespace Unit1
