// The fixed connection values of the window's attach command, which the command-line check and
// the bridge's sample-database program take as their defaults too.
#pragma once

namespace connection {

// The database that the attach command opens, and the user it attaches as.
inline constexpr const char* DatabasePath =
    "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";
inline constexpr const char* UserName = "sysdba";

// The environment variable that supplies the password; without it the attach command asks.
inline constexpr const char* DatabasePasswordSetting = "DatabasePassword";

}  // namespace connection
