0{"chapters": [{"title": "第1話", "fixed_pages": 10}, {"title": "第2話", "fixed_pages": 8}]}
