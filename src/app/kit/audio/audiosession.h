// The process's audio session, a stand-in keeping the category, its options and whether it is
// active (Linux has no session to configure; the OpenAL device plays regardless). Main loop
// thread only.
#pragma once

#include <string>

#include "morvex/export.h"

namespace mx {

class MX_EXPORT AudioSession {
public:
    static constexpr const char* kCategoryAmbient = "AVAudioSessionCategorySoloAmbient";
    static constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
    enum Option : unsigned {
        kMixWithOthers = 1,
        kAllowBluetooth = 4,
        kDefaultToSpeaker = 8,
    };

    static AudioSession& sharedInstance();

    const std::string& category() const { return m_category; }
    unsigned categoryOptions() const { return m_options; }
    bool active() const { return m_active; }
    // false with the error's text in *error on failure.
    bool setCategory(const std::string& category, unsigned options, std::string* error);
    bool setActive(bool active, std::string* error);
    // Back to the start-up state (tests).
    void reset();

private:
    AudioSession() = default;
    std::string m_category = kCategoryAmbient;
    unsigned m_options = 0;
    bool m_active = false;
};

}  // namespace mx
