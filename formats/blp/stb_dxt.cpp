// The one translation unit that holds stb_dxt's implementation.
#include <cstring>  // stb_dxt uses memcpy without including its header

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
