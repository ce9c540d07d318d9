// Replaced by the model and backends.
