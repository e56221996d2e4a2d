/*
 * Records audio settings in one lazily made object that is never destroyed, without touching a
 * device.
 */
#include "app/kit/audio/audiosession.h"

namespace mx {

AudioSession& AudioSession::sharedInstance() {
    static AudioSession* session = new AudioSession();
    return *session;
}

bool AudioSession::setCategory(const std::string& category, unsigned options, std::string* error) {
    // An empty category is refused before anything is stored, so the previous category and options
    // stay.
    if (category.empty()) {
        if (error)
            *error = "no category";
        return false;
    }
    m_category = category;
    m_options = options;
    return true;
}

bool AudioSession::setActive(bool active, std::string*) {
    m_active = active;
    return true;
}

void AudioSession::reset() {
    m_category = kCategoryAmbient;
    m_options = 0;
    m_active = false;
}

}  // namespace mx
