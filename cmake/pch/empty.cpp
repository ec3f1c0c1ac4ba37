// The precompiled headers' carrier: compiles nothing of its own.
