// Until the scan engine lands there is no document queue and no document thread: these
// steps have nothing to do. The engine's issue deletes this file with its definitions.
#include "engine_hooks.h"

namespace kx72 {

void QU_Init() {}
int QU_Clear() {
    return 1;
}
void EngineUnload() {}

}  // namespace kx72
