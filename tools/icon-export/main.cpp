// Writes the PNG images of the Windows icon at the freedesktop icon theme's sizes, so that the
// Linux package's icons come from the same source as the executable's icon:
//   kuvo_icon_export <icon.ico> <output folder> <name>  ->  <folder>/<N>x<N>/apps/<name>.png
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: kuvo_icon_export <icon.ico> <output folder> <name>\n");
    return 2;
  }
  constexpr int kSizes[] = {16, 24, 32, 48, 64, 256};
  QImageReader reader(QString::fromLocal8Bit(argv[1]), "ico");
  QList<QImage> images;
  do {
    QImage image = reader.read();
    if (image.isNull()) break;
    images.append(image);
  } while (reader.jumpToNextImage());
  if (images.isEmpty()) {
    std::fprintf(stderr, "kuvo_icon_export: cannot read %s: %s\n", argv[1],
                 qPrintable(reader.errorString()));
    return 1;
  }
  const QDir output(QString::fromLocal8Bit(argv[2]));
  for (const int size : kSizes) {
    const QImage* found = nullptr;
    for (const QImage& image : images) {
      if (image.width() == size && image.height() == size) found = &image;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "kuvo_icon_export: the icon has no %dx%d image\n", size, size);
      return 1;
    }
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    const QString file = output.filePath(folder + "/" + QString::fromLocal8Bit(argv[3]) + ".png");
    if (!output.mkpath(folder) || !found->save(file, "PNG")) {
      std::fprintf(stderr, "kuvo_icon_export: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
