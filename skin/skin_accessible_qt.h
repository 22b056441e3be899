#pragma once

class CAccessibleSource;
class QWidget;

// Assistive technology's view of a skinned window: the window named by its
// title, and its controls as children, as source describes them. Set before
// the window is first shown; null lets go of the source.
void SetAccessibleSource(QWidget* window, CAccessibleSource* source);

// Tells assistive technology what changed in the window's controls since it
// was last told; text and values at most once a second.
void AnnounceAccessibleChanges(QWidget* window);
