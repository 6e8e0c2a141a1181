/*
 * Keeps one shared constants record; every caller reaches it through constants_mod.
 */
#include "constants_mod.hpp"

namespace {
ConstantsMod s;
}

ConstantsMod& constants_mod() { return s; }

// Assigning a fresh record restores every compiled initial value.
void constants_mod_reset() { s = ConstantsMod{}; }
