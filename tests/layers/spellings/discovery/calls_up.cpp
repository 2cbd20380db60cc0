// A class of a higher folder forward-declared and called from below.
class Upper {
public:
    static int depth();
};
int callsUp() { return Upper::depth(); }
