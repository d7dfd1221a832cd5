// Start and end of the GIF module: its place in the picture registry and its clipboard format.
#pragma once

// Installs the GIF module's registration, which RegisterPictureFormats() runs at the module's place in
// the table (entry 5), so that the registry keeps its order while the formats library does not depend
// on this one. Every program calls it before RegisterPictureFormats().
void RegisterGIFModule();
// Removes TGIFImage and its clipboard format from the registry (program end).
void UnregisterGIFModule();
