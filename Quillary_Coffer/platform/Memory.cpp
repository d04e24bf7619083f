/*
 * Returns free heap memory to the system through glibc's malloc_trim.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace qn {

void releaseFreedMemory() {
    malloc_trim(0);
}

}  // namespace qn
