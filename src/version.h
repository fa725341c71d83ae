// Program name and version texts.
#pragma once

inline constexpr const char *VERSION = "0.15.8 VAC Nov  6 2003";
inline constexpr const char *BASE_PROGNAME = "vexosift";
