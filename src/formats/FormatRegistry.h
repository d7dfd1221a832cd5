// The program's picture formats, registered with TPicture in their fixed order.
#pragma once

// Fills the extension registry, oldest entry first. Called once at start by every program.
void RegisterPictureFormats();
// Removes every entry again (program end).
void UnregisterPictureFormats();

// The GIF module lives in a library above this one; it installs its registration here (RegisterGIFModule)
// and RegisterPictureFormats() runs it at the module's place in the order. Without it, entry 5 is absent.
using TFormatRegistration = void (*)();
void SetGIFModuleRegistration(TFormatRegistration registration);
