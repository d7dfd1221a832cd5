// The program's picture formats, registered with TPicture in their fixed order.
#pragma once

// Fills the extension registry, oldest entry first. Called once at start by every program.
void RegisterPictureFormats();
// Removes every entry again (program end).
void UnregisterPictureFormats();
