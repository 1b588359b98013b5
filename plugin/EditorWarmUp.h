#pragma once

// The framework's one-time desktop set-up, done when the plug-in is made
// instead of when its first editor opens.
//
// On Linux the framework's desktop, created on first use, runs "gsettings"
// (and, with a display, "dconf") through fork(). A fork write-protects every
// page of the process, so the host's audio thread, already playing this
// plug-in, stalled for several blocks while the first editor opened: it waited
// for the fork and then took a page fault on each page it wrote. When the
// plug-in is made no block of it runs yet.
//
// Threading: any thread. On the message thread the desktop is made at once;
// elsewhere it is made on the message thread while the caller waits (at most
// a second, see EditorWarmUp.cpp).
void warmUpEditorFramework();
