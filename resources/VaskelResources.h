#pragma once

// Registers the embedded card faces and icons with Qt's resource system.
// The resources live in a static library, whose registration object the
// linker would otherwise drop; call this once before the first ":/..." path
// is opened.  Further calls do nothing.
void VaskelInitResources();
