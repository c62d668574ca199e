// Placeholder translation unit while the Windows layer has no sources of its own.
