// Anchor of the resource library; the Qt resources are linked into it.
