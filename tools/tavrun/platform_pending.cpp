// The pending table's writers. A name is stored with its first byte last,
// so that a handler never sees half a name.
#include "tools/tavrun/platform_pending.h"

#include <cstring>

namespace platform {

char pendingFiles[MAX_PENDING][PENDING_PATH_BYTES];

Pending AddPending(const std::string& path) {
    if (path.empty() || path.size() >= PENDING_PATH_BYTES) return Pending::NameTooLong;
    for (auto& slot : pendingFiles) {
        if (slot[0] != '\0') continue;
        std::memcpy(slot + 1, path.c_str() + 1, path.size());
        slot[0] = path[0];
        return Pending::Added;
    }
    return Pending::TableFull;
}

void ForgetPending(const std::string& path) {
    for (auto& slot : pendingFiles) {
        if (slot[0] != '\0' && path == slot) slot[0] = '\0';
    }
}

}  // namespace platform
