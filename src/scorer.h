// The scoring-method descriptor, the method table and the shared scoring settings.
//
// Exactly one scorer is current for a run; choose_scorer selects it by letter
// (f Fisher, the default; r Robinson; g Graham). Once a command line has chosen a
// scorer (-f, -g, -r), neither a later command line's start nor the configuration
// key "algorithm" changes it. Scoring settings are process-wide: a method's
// prepare fills in its defaults only where a setting is still 0.
#pragma once

#include <cstdint>
#include <cstdio>

#include "configfile.h"
#include "wordhash.h"

struct scorer_t {
    const char *algo_name;
    const parm_desc *settings_table;
    void (*prepare)();
    double (*score_message)(token_table_t *table, FILE *trace);
    double (*last_score)();
    int (*classify)();
    void (*report_tokens)(FILE *fp);
    void (*finish)();
    // Robinson and Fisher only: combine the products of the shared pass.
    double (*combine_products)(unsigned long n, double P, int Pexp, double Q, int Qexp);
    void (*report_summary)();
};

// One row of the method table.
struct scorer_defaults_t {
    char letter;
    const scorer_t *scorer;
    double min_dev;
    double spam_cutoff;
    int occurrence_cap;
    double good_weight;  // weight of count slot 1 of every wordlist
};

extern const scorer_t *scorer;  // the current method

// Scoring settings (options, configuration, prepare).
extern double min_dev, robs, robx, spam_cutoff, ham_cutoff;
extern double thresh_stats, thresh_rtable;
extern int thresh_index;
extern bool binary_mode, ternary_mode;
extern uint32_t spam_msg_total, good_msg_total;
extern double *spamicity_location;  // where last_score reads

// The method table row for a letter, or none.
const scorer_defaults_t *scorer_row(char letter);
// Chooses the scorer (see above); false and "Algorithm '%c' not supported." for
// another letter, leaving the scorer unchanged.
bool choose_scorer(char letter, bool from_cmdline);
extern char algorithm_letter;        // remembered letter, "f" at first
extern bool scorer_chosen_cmdline;  // a command line has chosen the scorer

// The common part of prepare for a method's row.
void apply_scorer_defaults(const scorer_defaults_t *row, double *spamicity);
// The status rules of Robinson and Graham (Fisher has its own).
int classify_spam_cutoff(double spamicity);
int classify_fisher(double spamicity);
