#!/usr/bin/python3
"""Colour kept by pictures and video turned into GIF, against ImageMagick and ffmpeg.

Makes a set of pictures (photo-like fractals and blurs, gradients, ImageMagick's built-in
pictures, drawings with and without smoothed edges, few-colour art, and any photos of the
forensics-samples package where it is installed), converts each to GIF with the program and
with ImageMagick's `convert`, and reads both back with ImageMagick's `compare -metric PSNR`
against the source. A picture of 256 colours or fewer should come back exact; the goal for the
others is a median PSNR at least ImageMagick's less 0.5 dB. Then a few clips go to GIF with the
program (10 frames a second, as it defaults to) and with ffmpeg's palettegen/paletteuse, each
measured by ffmpeg's psnr filter against the clip.

    bench/image/gif_colours.py [PROGRAM]   (default build/src/app/calvoro)

Not a test: run it by hand; about a minute.
"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build/src/app/calvoro')
SIZE = '400x300'

# name: ImageMagick arguments that make it (written to NAME.png).
PICTURES = {}
for seed in range(1, 9):
    PICTURES[f'fractal-{seed}'] = f'-seed {seed} -size {SIZE} plasma:fractal -blur 0x{seed % 3 + 1}'
for seed, colours in enumerate(['red-blue', 'yellow-navy', 'green-white', 'orange-purple', 'khaki-teal', 'pink-olive']):
    PICTURES[f'plasma-{colours}'] = f'-seed {seed + 20} -size {SIZE} plasma:{colours} -blur 0x2'
for colours in ['red-blue', 'white-black', 'skyblue-navy']:
    PICTURES[f'gradient-{colours}'] = f'-size {SIZE} gradient:{colours}'
PICTURES['radial'] = f'-size {SIZE} radial-gradient:yellow-navy'
PICTURES['two-way'] = (f'-size {SIZE} gradient:red-blue \\( -size 300x400 gradient:lime-black -rotate 90 \\) '
                       '-compose screen -composite')
PICTURES['sky-photo'] = f'-seed 7 -size {SIZE} plasma:skyblue-white -blur 0x6 -modulate 100,140'
PICTURES['noise-photo'] = f'-seed 3 -size {SIZE} plasma:fractal -blur 0x8 -attenuate 0.4 +noise Gaussian'
for builtin in ['rose', 'logo', 'wizard', 'granite', 'netscape']:
    PICTURES[builtin] = f'{builtin}: -resize {SIZE}'
PICTURES['drawing-smooth'] = (f'-size {SIZE} xc:white -fill tomato -draw "circle 120,150 120,60" -fill steelblue '
                              '-draw "rectangle 220,40 380,260" -stroke black -strokewidth 5 -draw "line 10,290 390,10"')
PICTURES['drawing-flat'] = f'-size {SIZE} xc:white +antialias -fill tomato -draw "circle 120,150 120,60" -fill steelblue -draw "rectangle 220,40 380,260"'
PICTURES['black-white'] = '-size 64x64 xc:white -fill black -draw "rectangle 10,10 40,40"'
PICTURES['lavender'] = f'-size {SIZE} xc:"rgb(195,195,255)" -fill "rgb(1,2,3)" -draw "rectangle 50,50 100,100"'
PICTURES['checker'] = f'-size {SIZE} pattern:checkerboard'
PICTURES['web-colours'] = 'netscape: -scale 200%'
PICTURES['posterised'] = f'-seed 5 -size {SIZE} plasma:fractal -blur 0x3 -posterize 6'


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def psnr(reference, picture):
    r = run(['compare', '-metric', 'PSNR', reference, picture, 'null:'])
    value = r.stderr.split()[0] if r.stderr.split() else 'nan'
    return float('inf') if value in ('inf', '1.#INF') else float(value)


def colours(path):
    return int(run(['identify', '-format', '%k', path]).stdout.strip() or 0)


def ours(source, outdir):
    os.makedirs(outdir, exist_ok=True)
    r = run([PROGRAM, '--convert', source, 'gif', outdir])
    made = glob.glob(os.path.join(outdir, '*.gif'))
    if r.returncode != 0 or len(made) != 1:
        raise SystemExit(f'{source}: {r.stdout}{r.stderr}')
    return made[0]


def pictures(work):
    rows = []
    sources = {name: recipe for name, recipe in PICTURES.items()}
    for photo in sorted(glob.glob('/usr/share/forensics-samples/original-files/pic*/IMG*.jpg')):
        sources['photo-' + os.path.basename(photo)[:-4]] = f'{photo} -auto-orient -resize 800x800'
    sources['cmyk-photo'] = 'CMYK'
    for name, recipe in sources.items():
        src = os.path.join(work, name + '.png')
        given = src
        if recipe == 'CMYK':
            given = os.path.join(work, 'cmyk-photo.jpg')
            run(['convert', os.path.join(work, 'fractal-1.png'), '-colorspace', 'CMYK', '-quality', '95', given], check=True)
            run(['convert', given, '-colorspace', 'sRGB', '-define', 'png:exclude-chunk=gAMA,cHRM', src], check=True)
        else:
            # Marked sRGB: ImageMagick's default gamma chunk is not quite sRGB's curve.
            run(['sh', '-c', f'convert {recipe} -alpha off -depth 8 -define png:exclude-chunk=gAMA,cHRM PNG24:{src}'], check=True)
        mine = ours(given, os.path.join(work, 'ours', name))
        theirs = os.path.join(work, name + '-magick.gif')
        run(['convert', given, theirs], check=True)
        rows.append((name, colours(src), psnr(src, mine), psnr(src, theirs)))
    return rows


def clip_psnr(clip, gif):
    r = run(['ffmpeg', '-hide_banner', '-i', clip, '-i', gif, '-lavfi',
             '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr', '-f', 'null', '-'])
    found = re.search(r'average:(\S+)', r.stderr)
    return float(found.group(1)) if found and found.group(1) != 'inf' else float('inf')


def clips(work):
    rows = []
    sources = {
        'mandelbrot': '-f lavfi -i mandelbrot=size=320x240:rate=10',
        'testsrc2': '-f lavfi -i testsrc2=size=320x240:rate=10',
        'fractal-pan': f'-loop 1 -framerate 10 -i {work}/fractal-2.png -vf crop=320:240:t*20:t*10',
        'sky-pan': f'-loop 1 -framerate 10 -i {work}/sky-photo.png -vf crop=320:240:t*20:t*10',
    }
    for name, given in sources.items():
        clip = os.path.join(work, name + '.mp4')
        run(['sh', '-c', f'ffmpeg -hide_banner -y {given} -t 3 -c:v libx264 -crf 16 -pix_fmt yuv444p {clip}'], check=True)
        mine = ours(clip, os.path.join(work, 'ours', name))
        theirs = os.path.join(work, name + '-ffmpeg.gif')
        run(['ffmpeg', '-y', '-i', clip, '-vf', 'split[a][b];[a]palettegen[p];[b][p]paletteuse', theirs], check=True)
        rows.append((name, clip_psnr(clip, mine), clip_psnr(clip, theirs)))
    return rows


def median(values):
    return statistics.median(values) if values else float('nan')


def main():
    for tool in ('convert', 'compare', 'identify', 'ffmpeg'):
        if not shutil.which(tool):
            raise SystemExit(f'{tool} is needed')
    work = tempfile.mkdtemp(prefix='calvoro-gif-bench-')
    try:
        rows = pictures(work)
        print(f'{"picture":28} {"colours":>8} {"ours dB":>8} {"magick":>8}')
        for name, count, mine, theirs in rows:
            print(f'{name:28} {count:8} {mine:8.2f} {theirs:8.2f}')
        few = [r for r in rows if r[1] <= 256]
        many = [r for r in rows if r[1] > 256]
        print(f'\n{len(rows)} pictures; of {len(few)} with 256 colours or fewer, exact: ours '
              f'{sum(r[2] == float("inf") for r in few)}, ImageMagick {sum(r[3] == float("inf") for r in few)}')
        ours_median, magick_median = median([r[2] for r in many]), median([r[3] for r in many])
        print(f'median PSNR of the {len(many)} others: ours {ours_median:.2f} dB, ImageMagick {magick_median:.2f} dB '
              f'(goal: at least {magick_median - 0.5:.2f})')
        video = clips(work)
        print(f'\n{"clip":28} {"ours dB":>8} {"ffmpeg":>8}')
        for name, mine, theirs in video:
            print(f'{name:28} {mine:8.2f} {theirs:8.2f}')
        print(f'median: ours {median([r[1] for r in video]):.2f} dB, ffmpeg palettegen/paletteuse {median([r[2] for r in video]):.2f} dB')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
