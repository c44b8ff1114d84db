// Shared helpers of the host tests live beside this file, one file per concern.
