// The pipe server (minimal version: nothing yet).
