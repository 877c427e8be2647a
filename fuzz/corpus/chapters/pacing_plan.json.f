1{"chapters": [{"title": "a", "fixed_pages": 4, "allocated_pages": 6},
              {"title": "skipped", "allocated_pages": 50},
              {"title": " ", "fixed_pages": 2},
              {"title": "b", "fixed_pages": 3, "allocated_pages": null},
              {"title": "第1話　出会い\tの日", "start_page": 30.7, "fixed_pages": 1},
              {"title": 12, "start_page": -3}]}
