// The callback of asynchronous look-ups (names, proxies, credentials). Called on the thread
// the look-up names; the topic fixes the argument's type.
#pragma once

class IObserver {
public:
    virtual void OnObserve(const char* inTopic, void* inArg) = 0;
    virtual ~IObserver() {}
};
