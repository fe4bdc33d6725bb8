// The one unit that holds stb_sprintf's implementation. Aligned reads keep it clean under the
// undefined-behaviour sanitizer.
#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_NOUNALIGNED
#include "stb_sprintf.h"
