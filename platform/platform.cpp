// Placeholder so the platform library exists before its services do.
