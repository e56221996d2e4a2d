#include "live/player/rtmpplayer_i.h"

CFakeProxy* CFakeProxy::Instance() {
    static CFakeProxy* s_instance = new CFakeProxy();  // never destroyed: pictures may come late
    return s_instance;
}
