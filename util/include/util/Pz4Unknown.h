// The reference-counted interface base that the utility library's callback
// objects share; the definitions are the platform's, one for every library.
#pragma once

#include "platform/Unknown.h"
