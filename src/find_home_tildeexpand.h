// Home directory lookup and "~" expansion of file names.
//
// "~" expands to the user's home (HOME, else the user database) and "~name" to
// that user's home, so "~/.vexosift.cf" is the user's file. Names that do not
// begin with "~", and "~name" for an unknown user, are returned unchanged.
#pragma once

#include <string>

// With read_env, HOME when it is set and not empty; otherwise the home of the
// current user from the user database. Empty when none is found.
std::string find_home(bool read_env);
// The home of a named user from the user database; empty when unknown.
std::string find_home_user(const std::string &user);

// Returns a new string (release with xfree). Without expand, a plain copy.
char *tildeexpand(const char *name, bool expand);
