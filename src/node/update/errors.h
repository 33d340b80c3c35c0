// Fixed error values of the update component.
#pragma once

#include "base/error.h"

namespace quorlet::node::update {

// Holds the error values that the update code returns and that its tests recognise by identity,
// with base::Is or SameNode; being inline, each is one object across the whole program.
inline const base::Error ErrReleaseUnavailable{"update: latest release unavailable"};
inline const base::Error ErrAssetNotFound{"update: release asset not found"};
// Every signature problem is this one value, with no detail.
inline const base::Error ErrSignature{"update: minisign signature verification failed"};
// Means that no line carries the name. A line with the name but an unreadable digest gives
// ErrChecksumMismatch instead.
inline const base::Error ErrNoChecksumEntry{"update: no checksum entry for artifact"};
inline const base::Error ErrChecksumMismatch{"update: sha256 checksum mismatch"};
// Links, directories and other special entries named like the binary end here too.
inline const base::Error ErrNoBinaryEntry{"update: release archive has no binary entry"};
inline const base::Error ErrEntryTooLarge{"update: release archive entry too large"};

inline const base::Error ErrNoPublicKey{"update: no embedded release public key"};
inline const base::Error ErrAlreadyUpToDate{"update: already up to date"};
inline const base::Error ErrDowngrade{"update: downgrade to same or older version is not allowed"};
inline const base::Error ErrNoPreviousBinary{"update: no previous binary to restore"};
inline const base::Error ErrPostUpdateAuth{"update: post-update auth_ok check failed"};

}  // namespace quorlet::node::update
