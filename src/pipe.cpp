// Pipe endpoint and wire format (minimal version: nothing yet).
