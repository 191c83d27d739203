// The public key that platform-module signatures are checked against: PEM text built in from the
// build setting RELEASE_PUBLICKEY (docs/engine.md).
#pragma once

extern const char RELEASE_PUBLICKEY[];
