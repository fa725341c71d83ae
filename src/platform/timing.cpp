// Sleeping and tones (minimal version: nothing yet).
