// The Graham scorer: the 15 most extreme tokens, naive combination.
#pragma once

#include "scorer.h"

extern const scorer_t graham_scorer;
