#pragma once

#include <QByteArray>
#include <QString>

struct VTerm;
struct VTermScreen;

namespace vantle {

// libvterm's own screen layer with its cells, fed the same way as the
// headless screen: the reference its rows must match.
class ReferenceScreen {
public:
    ReferenceScreen(int cols, int rows);
    ~ReferenceScreen();
    ReferenceScreen(const ReferenceScreen&) = delete;
    ReferenceScreen& operator=(const ReferenceScreen&) = delete;

    void feed(const QByteArray& bytes);
    // Sizes below 1 and the current size change nothing.
    void resize(int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const;
    // False once a resize has put the cursor above the top, where the
    // emulator's own screen writes outside its cells: it is no reference then.
    bool cursorOnScreen() const;

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int cols_ = 1;
    int rows_ = 1;
};

} // namespace vantle
