// Sets a flag for the length of a scope and gives it back its old value on the way out, by a return or
// an exception: the guard of work that must not run inside itself (a render, a conversion, a paint).
#pragma once

class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : FFlag(flag), FOld(flag) { flag = true; }
    ~TFlagScope() { FFlag = FOld; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FOld;
};
