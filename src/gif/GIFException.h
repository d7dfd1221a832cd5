// The GIF module's own error class: an invalid-graphic error, as every reader's bad data is.
#pragma once

#include "platform/graphics/Exceptions.h"

class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};
