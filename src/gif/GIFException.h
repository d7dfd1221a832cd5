// The GIF module's own error class.
#pragma once

#include "platform/graphics/Exceptions.h"

class GIFException : public Exception {
public:
    using Exception::Exception;
};
