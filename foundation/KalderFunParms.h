#pragma once
#include "platform/Exception.h"

// The program-wide exception classes; none adds anything to the base, callers tell them apart
// only by the text.
class EKLDBError : public Exception
{
public:
    using Exception::Exception;
};

class EKLAPPError : public Exception
{
public:
    using Exception::Exception;
};

class EKLXmlError : public Exception
{
public:
    using Exception::Exception;
};

class EKLFunError : public Exception
{
public:
    using Exception::Exception;
};
