// The translation unit that carries the suites' precompiled headers.
