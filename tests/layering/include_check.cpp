// Compiled against one engine library with one header of another layer: the
// build of this file fails exactly when that header is out of the library's
// reach.
#include VELMORA_CHECKED_HEADER
