#include "core/ls_types.h"
