// The Fisher scorer: chi-square combination of the products of the shared pass.
#include "fisher.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>

#include <cmath>

#include "robinson.h"
#include "rstats.h"
#include "vexoconfig.h"

// Turns the two products of the shared token pass into one score between ham and spam. The scorer
// table at the end connects rob_compute_spamicity with combine, which fills fisher_results and
// returns the score. The static spamicity is separate: prepare hands its address to rob_prepare,
// and last, classify and summary read it.
fisher_results_t fisher_results = {0, 0.0, 0.0, 0.0, 0.0, 0.0};

namespace {

constexpr char FISHER_SUMMARY_NAME[] = "N_P_Q_S_s_x_md";

double spamicity = 0.0;

void prepare() { rob_prepare(scorer_row('f'), &spamicity); }
double last() { return spamicity; }
int classify() { return classify_fisher(spamicity); }
void finish() {}

double flush_to_zero(double p) { return p < EPSILON ? 0.0 : p; }

double combine(unsigned long n, double P, int Pexp, double Q, int Qexp) {
    // Without tokens the score is robx, and fisher_results keeps its earlier values.
    if (n == 0) return robx;
    const double df = 2.0 * static_cast<double>(n);
    const double ln2 = std::log(2.0);
    fisher_results_t &r = fisher_results;
    r.n = n;
    // The product is P * 2^Pexp, kept split so that long messages do not underflow. P = 0.5 with
    // Pexp = -9 gives ln(2^-10), about -6.93, hence a statistic of 13.86.
    r.invs = std::log(P) + Pexp * ln2;
    r.logs = std::log(Q) + Qexp * ln2;
    r.P = flush_to_zero(chi2_upper_tail(-2.0 * r.invs, df));
    r.Q = flush_to_zero(chi2_upper_tail(-2.0 * r.logs, df));
    // Equal tails give 0.5; Q = 1 with P = 0 gives 1, the reverse 0.
    r.spamicity = (1.0 + r.Q - r.P) / 2.0;
    return r.spamicity;
}

void summary() {
    const fisher_results_t &r = fisher_results;
    if (Rtable) {
        printf("%-*s %5lu %9.2e %9.2e %9.2e %9.2e %9.2e %5.3f\n", 32, FISHER_SUMMARY_NAME, r.n, r.P, r.Q, spamicity,
               robs, robx, min_dev);
    } else {
        printf("%-*s %5lu %9.2e %9.2e %9.2e\n", 32, FISHER_SUMMARY_NAME, r.n, r.P, r.Q, spamicity);
        printf("%-*s %9.2e %9.2e %6.3f\n", 38, " ", robs, robx, min_dev);
    }
}

const parm_desc fisher_parms[] = {
    {"robx", CP_DOUBLE, &robx, nullptr},
    {"robs", CP_DOUBLE, &robs, nullptr},
    {"thresh_rtable", CP_DOUBLE, &thresh_rtable, nullptr},
    {"ham_cutoff", CP_DOUBLE, &ham_cutoff, nullptr},
    {nullptr, CP_BOOLEAN, nullptr, nullptr},
};

}  // namespace

double chi2_upper_tail(double x, double df) {
    // The library's default handler aborts the process on any error, an
    // underflow of a far tail included; its results are checked here instead.
    static bool handler_off = false;
    if (!handler_off) {
        gsl_set_error_handler_off();
        handler_off = true;
    }

    // Written as a negation so that NaN also returns 1.
    if (!(x > 0.0)) return 1.0;
    if (std::isinf(x)) return 0.0;
    const double a = df / 2.0;
    const double y = x / 2.0;
    gsl_sf_result result = {0.0, 0.0};
    int status = gsl_sf_gamma_inc_Q_e(a, y, &result);
    // On failure the side of the mean decides: df = 10 and x = 5000 give a = 5 and y = 2500, so
    // the tail counts as 0.
    if (status != GSL_SUCCESS || !std::isfinite(result.val)) return y > a ? 0.0 : 1.0;
    if (result.val < 0.0) return 0.0;
    if (result.val > 1.0) return 1.0;
    return result.val;
}

const scorer_t fisher_scorer = {"fisher", fisher_parms, prepare, rob_compute_spamicity, last,
                                classify, rob_report_tokens, finish, combine, summary};
