// A class of a higher folder.
class Upper {
public:
    static int depth();
};
int Upper::depth() { return 3; }
