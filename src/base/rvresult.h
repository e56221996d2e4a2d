// The public header, kept at this path for the includes inside the tree.
#pragma once

#include "morvex/rvresult.h"
