// The option scanner (see optscan.h).
#include "optscan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Call this before scanning another vector: nextchar_ may still point into a cluster of the
// previous one, and next would go on reading there.
void opt_scanner::reset() {
    optind = 1;
    optarg = nullptr;
    optopt = 0;
    nextchar_ = nullptr;
    first_nonopt_ = last_nonopt_ = 1;
    // The variable's presence alone counts; an empty value also selects require-order mode.
    require_order_ = getenv("POSIXLY_CORRECT") != nullptr;
}

bool opt_scanner::is_nonoption(const char *arg) const {
    return (arg[0] != '-' && arg[0] != '/') || arg[1] == '\0';
}

// Moves the non-options skipped so far, argv[first_nonopt_ .. last_nonopt_),
// behind the options met since, argv[last_nonopt_ .. optind), keeping both in
// their order.
void opt_scanner::exchange(char **argv) {
    // With argv = prog a -x b and option string "x", the second call gets here with the range [1,
    // 2) and optind 3. The vector becomes prog -x a b and the range [2, 3); at the end optind is
    // set back to 2, the index of a.
    std::rotate(argv + first_nonopt_, argv + last_nonopt_, argv + optind);
    first_nonopt_ += optind - last_nonopt_;
    last_nonopt_ = optind;
}

int opt_scanner::next(int argc, char **argv, const char *optstring) {
    optarg = nullptr;
    const bool colon_mode = optstring[0] == ':';

    if (nextchar_ == nullptr || *nextchar_ == '\0') {
        // Advance to the next argument.
        if (last_nonopt_ > optind) last_nonopt_ = optind;
        // optind is public and may have been lowered by the caller; the range must not reach past
        // it, since exchange rotates up to optind.
        if (first_nonopt_ > optind) first_nonopt_ = optind;

        if (!require_order_) {
            if (first_nonopt_ != last_nonopt_ && last_nonopt_ != optind)
                exchange(argv);
            else if (last_nonopt_ != optind)
                first_nonopt_ = optind;
            while (optind < argc && is_nonoption(argv[optind])) ++optind;
            last_nonopt_ = optind;
        }

        if (optind != argc && strcmp(argv[optind], "--") == 0) {
            ++optind;
            if (first_nonopt_ != last_nonopt_ && last_nonopt_ != optind)
                exchange(argv);
            else if (first_nonopt_ == last_nonopt_)
                first_nonopt_ = optind;
            // Everything behind "--" joins the non-options, so the branch below sets optind to the
            // first of them.
            last_nonopt_ = argc;
            optind = argc;
        }

        if (optind >= argc) {
            // Point at the non-options that were moved behind the options.
            if (first_nonopt_ != last_nonopt_) optind = first_nonopt_;
            nextchar_ = nullptr;
            return -1;
        }
        if (is_nonoption(argv[optind])) return -1;  // only in require-order mode
        nextchar_ = argv[optind] + 1;
    }

    const char c = *nextchar_++;
    // A ':' in the option string only marks values, so it must not be found as a letter.
    const char *entry = c == ':' ? nullptr : strchr(optstring + (colon_mode ? 1 : 0), c);
    // optind moves on with the cluster's last letter. The value code below relies on this: an
    // attached value still has to step over its own argument, while a separate value is already at
    // optind.
    if (*nextchar_ == '\0') ++optind;

    if (entry == nullptr) {
        optopt = static_cast<unsigned char>(c);
        return '?';
    }
    if (entry[1] == ':') {
        if (*nextchar_ != '\0') {
            optarg = nextchar_;
            ++optind;
        } else if (optind >= argc) {
            optopt = static_cast<unsigned char>(c);
            nextchar_ = nullptr;
            return colon_mode ? ':' : '?';
        } else {
            optarg = argv[optind++];
        }
        nextchar_ = nullptr;
    }
    return static_cast<unsigned char>(c);
}
