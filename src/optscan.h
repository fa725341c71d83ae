// The option scanner: one-letter options in clusters, as the classic getopt
// with argument permutation reads them, with "/" accepted beside "-" as the
// option introducer.
//
// An argument that begins with "-" or "/" and has at least one more character is
// a cluster of option letters; a lone "-" or "/" is an ordinary argument. An
// option letter followed by ":" in the option string takes a value: the rest of
// its cluster, or else the whole next argument (whatever it looks like).
// Non-options may stand anywhere: the scanner moves them behind the options,
// keeping their order, so that at the end `optind` indexes the first of them.
// With POSIXLY_CORRECT in the environment (looked at by reset) scanning stops at
// the first non-option instead. "--" ends the options and is itself skipped.
//
// The scanner prints nothing. A leading ":" in the option string makes a missing
// value answer ':' (else '?'); an unknown letter always answers '?'. In both
// cases `optopt` holds the letter. The state lives in the object; the vector is
// permuted in place, so every scan after the first sees the same options in the
// same order.
#pragma once

class opt_scanner {
  public:
    // Starts again from argv[1].
    void reset();
    // The next option letter, '?' or ':' as above, or -1 when the options end.
    int next(int argc, char **argv, const char *optstring);

    int optind = 1;               // next argument to look at; first non-option at the end
    const char *optarg = nullptr; // value of the last option that takes one
    int optopt = 0;               // the letter of the last '?' or ':'

  private:
    void exchange(char **argv);
    bool is_nonoption(const char *arg) const;

    const char *nextchar_ = nullptr;  // rest of the cluster being read
    int first_nonopt_ = 1;            // the non-options skipped so far are
    int last_nonopt_ = 1;             //   argv[first_nonopt_ .. last_nonopt_)
    bool require_order_ = false;      // POSIXLY_CORRECT
};
