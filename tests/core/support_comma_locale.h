#pragma once
// A locale whose decimal separator is a comma, for tests of locale independence.
#include <locale.h>

// Null when the locale cannot be made here (no localedef or no locale sources).
locale_t NewCommaDecimalLocale();
