// Program-wide objects that exist before any code of the system runs, and the XML text helper.
// The locks here are never destroyed, so they stay usable while the process exits.
#pragma once

#include "base/thread/threadctl.h"

class CLogFileMgr;

// The log file manager behind the exported log-file functions.
extern CLogFileMgr& g_log_mgr;
// Held while a video decoder is created and initialised: codec set-up never runs on two threads.
extern CMutexWrapper& g_lckFfmpeg;
// The lock of the singleton clean-up list and of every singleton creation.
CRecursiveMutexWrapper& CleanBaseMutex();

class TiXmlElement;

// The text of the element's first child when that child is a text node, else "";
// never null (TinyXML's own accessor gives null there).
const char* GetTextSafe(const TiXmlElement* element);
