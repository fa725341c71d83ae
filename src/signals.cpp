// Single instance and signals (minimal version: nothing yet).
