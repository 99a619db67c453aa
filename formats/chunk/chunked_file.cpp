#include "formats/chunk/chunked_file.hpp"
