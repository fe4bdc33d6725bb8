#pragma once
// The product's own version, shared by the product units.
#include "core/ls_semantic_version.h"

inline LS::SemanticVersion<u8> const k_nimbra_version{2, 0, 3, {}};
