#pragma once

// The error family of component setups (models, runtimes): downloads, verification, repairs,
// locks and disk space. Callers catch SetupError for the whole family; every message is the
// finished text for the user.

#include "core/base/errors.h"

namespace clipwise::net {

class SetupError : public Error {
public:
    using Error::Error;
};

// The user cancelled; partial downloads stay for a later resume.
class DownloadCancelled : public SetupError {
public:
    using SetupError::SetupError;
};

// A network or server failure, or an address that is not approved.
class DownloadError : public SetupError {
public:
    using SetupError::SetupError;
};

// A size, digest, structure or smoke-test check failed.
class VerificationError : public SetupError {
public:
    using SetupError::SetupError;
};

// An installed file is corrupt and only a repair can fix it.
class RepairRequiredError : public SetupError {
public:
    using SetupError::SetupError;
};

// Another setup holds the component's lock.
class SetupBusyError : public SetupError {
public:
    using SetupError::SetupError;
};

class InsufficientSpaceError : public SetupError {
public:
    using SetupError::SetupError;
};

}  // namespace clipwise::net
