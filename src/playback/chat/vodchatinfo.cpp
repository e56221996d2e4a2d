/*
 * Hands out the one process-wide record, made at first use.
 */
#include "playback/chat/vodchatinfo.h"

CVodChatInfo* CVodChatInfo::Instance() {
    static CVodChatInfo info;
    return &info;
}
